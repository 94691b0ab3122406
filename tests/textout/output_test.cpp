// Streams and files on a real file system, the fatal reports with their
// exit statuses, the "FAILED" stop and allocation.
//
// Each test works in a fresh directory of its own that is the working
// directory while it runs (the program's file names are relative).  The
// permission cases drop root privileges inside the dying child, so that the
// operating system itself refuses the access.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "textout/array.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;

// A file that cannot be opened gives an empty string instead of an error, so a missing file
// appears as a mismatch with the expected text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps the bytes as given, and the stream closes on return, so the contents are in
// the file before the test opens the same name.
void write_file(const fs::path& p, const std::string& contents) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << contents;
}

// In a death-test child: continue as the unprivileged user when running as
// root, so that file permissions apply.
void drop_privileges() {
  // A process without root rights is already subject to the file permissions and continues
  // unchanged.
  if (::geteuid() != 0) return;
  // The user id goes last: once it is no longer root, the process may not change its groups or
  // group id. Status 99 matches none of the expected statuses, so a refused call fails the test
  // instead of passing as a result.
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(99);
}

// Gives a test its own working directory and a prepared output layer. The death tests use the same
// fixture: a child inherits the directory, and the parent can read afterwards what the child left
// in it.
class OutputFiles : public ::testing::Test {
 protected:
  // Runs before each test, so start_output is called repeatedly in one process here.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "textout_XXXXXX").string();
    // mkdtemp replaces the X characters inside templ itself, so the string holds the real name
    // only after this call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    // mkdtemp creates the directory with mode 0700. Without this change a child that has dropped
    // root could not reach the files in it.
    fs::permissions(dir_, fs::perms(0755));  // the unprivileged user may enter
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    textout::start_output();
  }

  // Leaves the directory before deleting it, so that the process is not left with a removed
  // working directory.
  void TearDown() override {
    fs::current_path(old_cwd_);
    // Entries can be removed only from a writable directory, so one that a test has locked with
    // mode 0555 gets its permissions back first. Symbolic links are passed over because changing
    // permissions through them would reach their targets.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.is_directory() && !e.is_symlink()) fs::permissions(e.path(), fs::perms(0755));
    fs::remove_all(dir_);
  }

  // Three doubles in one free-form record, each taking 24 columns.
  static void write_free(std::int32_t unit, double t, double a, double b) {
    textout::free_form_record(unit).append(t).append(a).append(b).finish();
  }

  // Absolute path of the fresh directory; TearDown walks and removes it after the working
  // directory has changed back.
  fs::path dir_;
  fs::path old_cwd_;
};

// One time column and up to eight populations. It is built once and shared by the records that
// write_populations makes.
const textout::field_list populations("(F9.1, 8(F9.5))");

// Uses two of the eight repeats of F9.5, and the record ends after the last item: 9 + 9 + 9 = 27
// columns, then CR LF.
void write_populations(std::int32_t unit, double t, double p1, double p2) {
  textout::fixed_format_record(unit, populations).append(t).append(p1).append(p2).finish();
}

// ---------------------------------------------------------------------------
// Opening with status "unknown"

TEST_F(OutputFiles, ExistingFileIsReplacedByExactlyTheNewRecords) {
  // The old text has 10 x 29 + 90 x 30 = 2990 bytes and the new one 15 x 29 = 435, so old lines
  // left behind the new records would show in the comparison.
  std::string old;
  for (int i = 0; i < 100; ++i) old += "old line " + std::to_string(i) + " of an earlier run\n";
  write_file("rho11_0.dat", old);

  textout::open_file(55, "rho11_0.dat");
  std::string expected;
  // The times run from 0.0 to 1400.0. For 1400.0 the text has six characters, so three blanks fill
  // the F9.1 field.
  for (int r = 0; r < 15; ++r) {
    write_populations(55, r * 100.0, 0.5, 0.5);
    const std::string t = std::to_string(r * 100) + ".0";
    expected += std::string(9 - t.size(), ' ') + t + "  0.50000  0.50000\r\n";
  }
  textout::close_file(55);

  EXPECT_EQ(read_file("rho11_0.dat"), expected);
}

TEST_F(OutputFiles, FirstRecordCutsTheOldContents) {
  // The first record is shorter than the old first line: nothing of the old
  // text may remain behind it, and the next record follows it directly.
  write_file("rho12_0.dat", std::string(500, 'x'));
  textout::open_file(56, "rho12_0.dat");
  textout::write_record(56, "a");
  // Read while the unit is still open: a finished record must already be in the file and not wait
  // in a buffer for close_file.
  EXPECT_EQ(read_file("rho12_0.dat"), "a\r\n");
  textout::write_record(56, "b");
  textout::close_file(56);
  EXPECT_EQ(read_file("rho12_0.dat"), "a\r\nb\r\n");
}

// Opening alone must not cut the file. The cut belongs to the first record, and here none is
// written.
TEST_F(OutputFiles, FileNeverWrittenKeepsItsContents) {
  const std::string old = "line 1\nline 2\n";
  write_file("FID.dat", old);
  textout::open_file(57, "FID.dat");
  textout::close_file(57);
  EXPECT_EQ(read_file("FID.dat"), old);
}

// The three values show both forms of a double: 0.0122... and 0.0 take the exponent form, while
// 1.0 takes the plain form with five trailing blanks. The seven blanks before the last number are
// those five and its own two.
TEST_F(OutputFiles, MissingFileIsCreated) {
  textout::open_file(20, "fft_FID.dat");
  write_free(20, 0.012271846644580364, 1.0, 0.0);
  textout::close_file(20);
  EXPECT_EQ(read_file("fft_FID.dat"),
            "  1.227184664458036E-002   1.00000000000000       0.000000000000000E+000\r\n");
}

// After close_file the unit must forget its first file, otherwise the last record would land in
// output.txt. The record holding one blank comes out as two, since a text at the start of a line
// gets a leading blank.
TEST_F(OutputFiles, UnitIsReusedForASecondFile) {
  textout::open_file(50, "output.txt");
  textout::free_form_record(50).append("ST (time step) =").append(0.01).finish();
  textout::free_form_record(50).append(" ").finish();
  textout::close_file(50);
  textout::open_file(50, "eq.dat");
  textout::free_form_record(50).append("---------------  calculated value  -----------------").finish();
  textout::close_file(50);

  EXPECT_EQ(read_file("output.txt"), " ST (time step) =  1.000000000000000E-002\r\n  \r\n");
  EXPECT_EQ(read_file("eq.dat"), " ---------------  calculated value  -----------------\r\n");
}

// The link leads to a character device, where there is no old text to cut. The first record must
// go through without a fatal report, and the link must still be a link afterwards, not a new
// regular file.
TEST_F(OutputFiles, DeviceAsTargetIsWrittenWithoutCut) {
  fs::create_symlink("/dev/null", "rho11_0.dat");
  textout::open_file(55, "rho11_0.dat");
  write_populations(55, 0.0, 0.25, 0.75);
  write_populations(55, 100.0, 0.25, 0.75);
  textout::close_file(55);
  EXPECT_TRUE(fs::is_symlink("rho11_0.dat"));
}

// end_of_run has to close unit 57 although the test did not. Opening other.dat on that unit and
// then finding FID.dat unchanged shows that the two are separated.
TEST_F(OutputFiles, EndOfRunClosesFilesAndReturnsZero) {
  textout::open_file(57, "FID.dat");
  textout::write_record(57, "sample");
  EXPECT_EQ(textout::end_of_run(), 0);
  // Unit 57 is free again and the file keeps what was written.
  textout::open_file(57, "other.dat");
  textout::close_file(57);
  EXPECT_EQ(read_file("FID.dat"), "sample\r\n");
}

// The console and the error stream: each record with CR LF in one piece.
TEST_F(OutputFiles, ConsoleAndErrorStreamRecords) {
  // Copies of both descriptors are kept so that the real streams can be put back before the checks
  // below report anything.
  const int saved_out = ::dup(STDOUT_FILENO);
  const int saved_err = ::dup(STDERR_FILENO);
  const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // These checks come before the redirection, so a failed open leaves the test with its real
  // streams still in place.
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  // The text brings its own blank at the end and the integer takes 12 columns, which puts 12
  // blanks between the equals sign and the 3.
  textout::free_form_record(textout::console_unit).append("current Jmax = ").append(std::int32_t{3}).finish();
  // A record without items still produces a line, made of a single blank.
  textout::free_form_record(textout::console_unit).finish();
  // write_record passes its text on as it is, without the leading blank of a free-form record.
  textout::write_record(textout::error_unit, "to the error stream");
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(out);
  ::close(err);
  ::close(saved_out);
  ::close(saved_err);

  EXPECT_EQ(read_file("stdout.txt"), " current Jmax =            3\r\n \r\n");
  EXPECT_EQ(read_file("stderr.txt"), "to the error stream\r\n");
}

// ---------------------------------------------------------------------------
// Failures of opening and writing

using OutputFilesDeathTest = OutputFiles;

// The first file is opened before the rights are dropped, because the unprivileged user may not
// create files in the test directory. The second open then fails inside the locked directory.
// Status 98 stands for a failed chdir and would not match the expected 9.
TEST_F(OutputFilesDeathTest, UnwritableDirectoryEndsWithNine) {
  fs::create_directory("locked");
  // Mode 0555 lets the child enter and list the directory but not create a file in it.
  fs::permissions("locked", fs::perms(0555));
  // A record finished before the failure is in its file afterwards.
  EXPECT_EXIT(
      {
        textout::open_file(55, "rho11_0.dat");
        drop_privileges();
        write_populations(55, 0.0, 0.04742587317756678, 0.9525741268224333);
        if (::chdir("locked") != 0) std::_Exit(98);
        textout::open_file(50, "output.txt");
        textout::write_record(50, "must not be written");
        std::_Exit(0);
      },
      ExitedWithCode(9),
      "^two_level_heom: fatal error 9: permission to access file denied, unit 50, file output\\.txt\r\n$");
  EXPECT_EQ(read_file("rho11_0.dat"), "      0.0  0.04743  0.95257\r\n");
  EXPECT_FALSE(fs::exists("locked/output.txt"));
}

// The text "opened" on the error stream proves the order: open_file accepts the read-only file,
// and the report comes with the first record. The contents must survive, so nothing may be cut
// before the refusal.
TEST_F(OutputFilesDeathTest, ReadableButUnwritableFileEndsWithFortySevenAtItsFirstRecord) {
  write_file("eq.dat", "earlier equilibrium\n");
  fs::permissions("eq.dat", fs::perms(0444));
  EXPECT_EXIT(
      {
        drop_privileges();
        textout::open_file(50, "eq.dat");  // opened for reading: no failure yet
        textout::write_record(textout::error_unit, "opened");
        textout::write_record(50, "first record");
        std::_Exit(0);
      },
      ExitedWithCode(47), "^opened\r\ntwo_level_heom: fatal error 47: write to READONLY file, unit 50, file eq\\.dat\r\n$");
  EXPECT_EQ(read_file("eq.dat"), "earlier equilibrium\n");
}

// Each write to /dev/full fails as if the disk were full, while opening it succeeds, so the
// failure appears when the record is written. The complex item fills the two F12.6 fields.
TEST_F(OutputFilesDeathTest, FailingWriteEndsWithThirtyEight) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  fs::create_symlink("/dev/full", "FID.dat");
  EXPECT_EXIT(
      {
        textout::open_file(57, "FID.dat");
        textout::fixed_format_record(57, textout::field_list("(1(F9.1), 2(F12.6))"))
            .append(1.0)
            .append(std::complex<double>(0.5, -0.5))
            .finish();
        std::_Exit(0);
      },
      ExitedWithCode(38), "^two_level_heom: fatal error 38: error during write, unit 57, file FID\\.dat\r\n$");
}

// A record to a unit that another thread closes while the record is on its
// way: the close comes after the record found the unit's stream (the hook
// sits just there) and another file is opened at once, which gets the
// closed file's descriptor.  The record must not land in that file, nor
// touch the closed stream's memory: it ends the run as a record to a unit
// that is not open.
void close_unit_50_and_open_51(std::int32_t unit) {
  textout::after_lookup_hook = nullptr;
  if (unit != 50) return;
  textout::close_file(50);
  textout::open_file(51, "rho12_0.dat");
}

TEST_F(OutputFilesDeathTest, RecordToAUnitClosedOnItsWayEndsWithThirty) {
  EXPECT_EXIT(
      {
        textout::enable_stream_locking();
        textout::open_file(50, "output.txt");
        textout::write_record(50, "first record");
        textout::after_lookup_hook = close_unit_50_and_open_51;
        textout::write_record(50, "late record");
        std::_Exit(0);
      },
      ExitedWithCode(30), "^two_level_heom: fatal error 30: open failure, unit 50, file \\(not open\\)\r\n$");
  EXPECT_EQ(read_file("output.txt"), "first record\r\n");
  EXPECT_EQ(read_file("rho12_0.dat"), "");
}

// One way for open_file to fail. The number is expected twice, in the report and as the exit
// status, and the report is a regular expression, which is why its dots are escaped.
struct open_failure_case {
  const char* name;
  void (*prepare)();  // runs in the test directory before the child opens
  const char* file;
  int number;
  const char* report;
};

void nothing() {}
// Mode 0 refuses the owner too, but not root, so this case depends on drop_privileges in the
// child.
void unreadable_file() {
  write_file("rho12_0.dat", "x\n");
  fs::permissions("rho12_0.dat", fs::perms::none);
}
void directory() { fs::create_directory("rho12_0.dat"); }
// Binding a local socket creates an entry of that name in the working directory, and the entry
// stays after the descriptor is closed. Opening it as a file fails because of its kind.
void socket_file() {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "rho12_0.dat");
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
  fs::permissions("rho12_0.dat", fs::perms(0666));  // no refusal before the kind of file counts
}

// Longer than the 255 bytes that common file systems allow for a name. It must stay above the
// table, which takes its c_str() during initialization in the order of definition.
const std::string long_name(300, 'n');

// A missing directory and a plain file in the place of a directory share number 29, whereas a
// directory under the file's own name gives 30.
const open_failure_case open_failures[] = {
    {"NeitherReadableNorWritable", unreadable_file, "rho12_0.dat", 9,
     "permission to access file denied, unit 56, file rho12_0\\.dat"},
    {"MissingDirectory", nothing, "no_such_dir/rho12_0.dat", 29,
     "file not found, unit 56, file no_such_dir/rho12_0\\.dat"},
    {"FileAsDirectory", [] { write_file("plain", ""); }, "plain/rho12_0.dat", 29,
     "file not found, unit 56, file plain/rho12_0\\.dat"},
    {"SocketIsNoDevice", socket_file, "rho12_0.dat", 42, "no such device, unit 56, file rho12_0\\.dat"},
    {"NameTooLong", nothing, long_name.c_str(), 43, "file name specification error, unit 56, file n+"},
    {"DirectoryName", directory, "rho12_0.dat", 30, "open failure, unit 56, file rho12_0\\.dat"},
};

void PrintTo(const open_failure_case& c, std::ostream* os) { *os << c.name; }

// Joins the directory fixture with the parameter interface, so each case starts in an empty
// directory of its own.
class OpenFailureDeathTest : public OutputFiles, public ::testing::WithParamInterface<open_failure_case> {};

// The parent prepares the files with its full rights and only the child drops them, which leaves
// the parent able to clean up.
TEST_P(OpenFailureDeathTest, ReportsAndExitsWithItsNumber) {
  const open_failure_case& c = GetParam();
  c.prepare();
  EXPECT_EXIT(
      {
        drop_privileges();
        textout::open_file(56, c.file);
        std::_Exit(0);
      },
      ExitedWithCode(c.number),
      "^two_level_heom: fatal error " + std::to_string(c.number) + ": " + c.report + "\r\n$");
}

INSTANTIATE_TEST_SUITE_P(Opens, OpenFailureDeathTest, ::testing::ValuesIn(open_failures),
                         [](const auto& info) { return std::string(info.param.name); });

// The length is given explicitly because a view made from the bare literal would end at the NUL
// and describe the valid name "a".
TEST_F(OutputFilesDeathTest, NameWithANulCharacterIsAFileNameError) {
  EXPECT_EXIT(textout::open_file(56, std::string_view("a\0b", 3)), ExitedWithCode(43),
              "fatal error 43: file name specification error, unit 56");
}

// Report lines for the console, the error stream and the errors without a
// file.
TEST(FatalReportDeathTest, TextsNumbersAndStreamNames) {
  struct report_case {
    int number;
    std::int32_t unit;
    const char* line;
  };
  // The reports 41, 179 and 151 name no unit although one is passed. The others add the unit
  // number and, for the two standard streams, a description in place of a file name.
  const report_case cases[] = {
      {41, textout::console_unit, "fatal error 41: insufficient virtual memory"},
      {179, textout::console_unit,
       "fatal error 179: Cannot allocate array - overflow on array size calculation\\."},
      {151, textout::console_unit, "fatal error 151: allocatable array is already allocated"},
      {38, textout::console_unit, "fatal error 38: error during write, unit -1, file standard output"},
      {38, textout::error_unit, "fatal error 38: error during write, unit 0, file standard error"},
      {28, textout::console_unit, "fatal error 28: CLOSE error, unit -1, file standard output"},
      {10, textout::console_unit, "fatal error 10: cannot overwrite existing file, unit -1, file standard output"},
  };
  textout::start_output();
  for (const auto& c : cases) {
    // The pattern is anchored at both ends, so additional output on the error stream fails the
    // case.
    EXPECT_EXIT(textout::fatal_error(c.number, c.unit), ExitedWithCode(c.number),
                std::string("^two_level_heom: ") + c.line + "\r\n$")
        << c.number;
  }
}

// ---------------------------------------------------------------------------
// The "FAILED" stop

TEST_F(OutputFilesDeathTest, StopWritesFailedAndEndsWithStatusOne) {
  // The lines after the stop must not run: they would add text to the error stream and end with
  // status 0. The stop message carries no program name, unlike the fatal reports.
  EXPECT_EXIT(
      {
        textout::open_file(55, "rho11_0.dat");
        textout::write_record(55, "before the stop");
        textout::stop_with_message("FAILED");
        textout::write_record(55, "after the stop");
        textout::write_record(textout::error_unit, "after the stop");
        std::_Exit(0);
      },
      ExitedWithCode(1), "^FAILED\r\n$");
  EXPECT_EQ(read_file("rho11_0.dat"), "before the stop\r\n");
}

// ---------------------------------------------------------------------------
// Allocation

TEST(Allocation, StatusResults) {
  struct alloc_case {
    std::uint64_t count, size;
    int status;
  };
  // The limits are exact: UINT64_MAX / 8 + 1 is 2^61, and times 8 that is 2^64, one more than 64
  // bits hold. One element fewer gives 2^64 - 8, which fits and therefore has to fail as missing
  // memory.
  const alloc_case cases[] = {
      {0, 64, 0},                                  // empty storage
      {1, 1, 0},
      {4 * 3062, 16, 0},                           // a hierarchy state
      {UINT64_MAX / 8 + 1, 8, 179},                // the size does not fit 64 bits
      {UINT64_MAX, UINT64_MAX, 179},
      {UINT64_MAX / 8, 8, 41},                     // fits, but no such memory
      {std::uint64_t{1} << 58, 16, 41},            // larger than the address space
  };
  for (const auto& c : cases) {
    // Starts at a value that no case expects, so a status left unset is noticed.
    int status = -1;
    void* p = textout::allocate_with_status(c.count, c.size, status);
    EXPECT_EQ(status, c.status) << c.count << " x " << c.size;
    // An empty request gives a null pointer with status 0, so the status and not the pointer tells
    // success from failure.
    if (c.status != 0 || c.count == 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
      std::memset(p, 0xab, c.count * c.size);  // the storage is really there
    }
    // Also reached with a null pointer, after the empty and the failed requests.
    textout::release(p);
  }
}

TEST(Allocation, ArraysAreAligned) {
  // None of these lengths is a multiple of eight doubles, so the 64-byte alignment cannot come
  // from the size of the array.
  for (std::uint64_t n : {1, 3, 7, 100, 4097}) {
    textout::array<double> a(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u) << n;
    a.fill(1.5);
    EXPECT_EQ(a[n - 1], 1.5);
  }
  // An empty array is a success and a failed one is empty too; the two differ in the status alone.
  int status = -1;
  auto empty = textout::array<double>::with_status(0, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(empty.empty());
  auto failed = textout::array<double>::with_status(UINT64_MAX / 4, status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(failed.empty());
}

// Without a status argument a failure goes to the fatal report and ends the process. The array
// constructor takes the same way: 2^59 doubles are 2^62 bytes, a size that fits 64 bits but cannot
// be supplied.
TEST(AllocationDeathTest, FailureEndsTheRun) {
  textout::start_output();
  EXPECT_EXIT(textout::allocate(UINT64_MAX / 8 + 1, 8), ExitedWithCode(179),
              "^two_level_heom: fatal error 179: Cannot allocate array - overflow on array size "
              "calculation\\.\r\n$");
  EXPECT_EXIT(textout::allocate(std::uint64_t{1} << 58, 16), ExitedWithCode(41),
              "^two_level_heom: fatal error 41: insufficient virtual memory\r\n$");
  EXPECT_EXIT({ textout::array<double> a(std::uint64_t{1} << 59); }, ExitedWithCode(41),
              "insufficient virtual memory");
}

}  // namespace
