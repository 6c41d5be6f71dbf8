// vek-develop --csv: the capture information of files and folders exported as one CSV file.
#pragma once

#include <string>
#include <vector>

// Writes the CSV export of the entries (files and folders, in their order) to out (".csv" is
// appended to a name without it; an existing file of the appended name is not replaced). The
// library must be running. The exit status: 0, 1 for a failure (its reason on stderr), 2 for
// too many entries.
int VekDevelopCaptureInfoCsv(const std::string& out, const std::vector<std::string>& entries);
