// Output streams, named files, allocation and the ways the process ends.
//
// Unit numbers: -1 is the console (standard output), 0 the error stream
// (standard error), positive numbers are files opened by name.  Every record
// goes to the operating system in one write, followed by CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace textout {

inline constexpr std::int32_t console_unit = -1;
inline constexpr std::int32_t error_unit = 0;

// Prepares the table of streams; writes nothing.  Called once by the process
// entry before anything else of this layer.
void start_output();

// From now on every stream is locked for the duration of one record.
void enable_stream_locking();

// Opens `name` (relative to the working directory) for sequential writing
// with status "unknown": an existing file is opened without being emptied and
// is cut right after the first record written to it; a missing file is
// created.  Failures end the process with the fatal report of their kind.
void open_file(std::int32_t unit, std::string_view name);

// Appends one record and CR LF to the stream of `unit` in a single write.
void write_record(std::int32_t unit, std::string_view characters);

// Closes the file of `unit`, keeping everything written; the unit is free
// again afterwards.  A record written to the unit by another thread at the
// same time is written before the close, or ends the process as a record
// to a unit that is not open; never to a file opened after.
void close_file(std::int32_t unit);

// For the tests only: called by write_record between finding the unit's
// stream and taking its lock, where a close by another thread may come
// (nullptr, the default: nothing is called).
extern void (*after_lookup_hook)(std::int32_t unit);

// Writes the diagnostic for a number that did not fit its field of a record
// written to `unit`.  The run continues.
void report_conversion_error(std::int32_t unit);

// Writes `text` as one record on the error stream, closes every stream and
// ends the process with exit status 1 (a run that could not do its work).
[[noreturn]] void stop_with_message(std::string_view text);

// Fatal error report: one line with the error number and its text (unit and
// file name filled in where the text names them), every stream closed, the
// process ends with the error number as its exit status.
[[noreturn]] void fatal_error(int number, std::int32_t unit = console_unit);

// The decimal digits of v, with a minus sign when negative.
std::string decimal(std::int64_t v);

// Closes whatever is still open and returns the exit status of a normal end.
int end_of_run();

// Error numbers of the fatal reports.
namespace error {
inline constexpr int no_memory = 41;
inline constexpr int size_overflow = 179;
inline constexpr int already_allocated = 151;
inline constexpr int file_not_found = 29;
inline constexpr int permission_denied = 9;
inline constexpr int no_such_device = 42;
inline constexpr int file_exists = 10;
inline constexpr int bad_file_name = 43;
inline constexpr int open_failure = 30;
inline constexpr int write_failure = 38;
inline constexpr int write_read_only = 47;
inline constexpr int close_failure = 28;
}  // namespace error

// Allocation of `count` elements of `size` bytes, 64-byte aligned.  The byte
// size is formed in unsigned 64-bit arithmetic with overflow detection.  A
// count of zero succeeds.
//
// allocate_with_status: on failure returns nullptr and sets status nonzero
// (status 0 on success).
void* allocate_with_status(std::uint64_t count, std::uint64_t size, int& status) noexcept;
// allocate: on failure ends the process (41 no memory, 179 size overflow).
void* allocate(std::uint64_t count, std::uint64_t size);
void release(void* storage) noexcept;

}  // namespace textout
