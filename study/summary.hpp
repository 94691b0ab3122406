// The study's summary: one row per point in DIR/summary.csv, and figures.
#pragma once

#include <string>
#include <vector>

#include "study/study_file.hpp"

namespace study {

// The summary's columns, in order.
std::vector<std::string> summary_columns(const study_definition& s);

// The text of DIR/summary.csv from the points' result files and failure
// files.  A point with neither has not completed.
std::string summary_csv(const study_definition& s, const std::string& dir);

// Writes DIR/summary.csv (through a temporary file) and draws the figures
// with `plot_command` DIR (empty: none).  Returns false, with a message on
// the error stream, when the figures could not be drawn; the summary stands
// all the same.
bool write_summary(const study_definition& s, const std::string& dir,
                   const std::string& plot_command);

// One CSV field, quoted where it must be.
std::string csv_field(const std::string& text);

}  // namespace study
