// The study's summary: one row per point in DIR/summary.csv, and figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/study_file.hpp"

namespace study {

// The summary's columns, in order.
std::vector<std::string> summary_columns(const study_definition& s);

// The text of DIR/summary.csv from the points' result files and failure
// files (study/folder.hpp's check_point).  A point with neither is
// "incomplete": not run yet, or stopped before its end; a damaged point
// folder is failed.  `failed` and `incomplete`, if given, receive the
// numbers of rows whose status is failed (diverged and damaged points
// included) and incomplete.
std::string summary_csv(const study_definition& s, const std::string& dir, int* failed = nullptr,
                        int* incomplete = nullptr);

// Writes DIR/summary.csv (through a temporary file) and draws the figures
// with `plot_command` DIR (empty: none; for a study with a pulse sequence of
// its own, plot_study.sh becomes plot_sequence.sh beside it, for a study
// with [system] plot_populations.sh).  No figure
// disagrees with the summary: the PNG files of DIR/figures go before the
// figures are drawn, and without `plot_command` when the summary changed.
// Returns false, with a message on the error stream, when the figures could
// not be drawn; the summary stands all the same.  `failed` and `incomplete`
// as for summary_csv.
bool write_summary(const study_definition& s, const std::string& dir,
                   const std::string& plot_command, int* failed = nullptr, int* incomplete = nullptr);

// The warnings that point `number`'s result.toml in DIR records (none
// where it has none or cannot be read).
std::vector<std::string> recorded_warnings(const std::string& dir, std::int32_t number);

// One CSV field, quoted where it must be.
std::string csv_field(const std::string& text);

}  // namespace study
