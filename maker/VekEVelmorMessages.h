// The causes of failed file calls in words, for the maker's tools and their messages.
#pragma once

#include <cstdint>
#include <string>

class VekYPathSpecA;

// The cause of an errno value in words ("permission refused", "the disk is full" ...).
std::string VekEVelmorErrnoCause(int error);
// The cause a file result code stands for in words ("a folder is in the way" ...); empty for a
// status that is no file result code.
std::string VekEVelmorFileResultCause(int16_t status);
// The cause of a write's status in words: a file result code's own text; for the library's
// statuses, which fold the causes of a failed file call into one code, the cause of the last
// failed file call of this thread beside the status ("the disk is full (status -10601)").
std::string VekEVelmorWriteCause(int16_t status);
// As VekEVelmorWriteCause, but a status that names no cause and follows no failed file call is
// only its number ("status -5"): for messages that already say what the status may mean.
std::string VekEVelmorStatusCause(int16_t status);

// The writers' file result code of a folder standing where the output file belongs (-38,
// "a folder is in the way"); 0 for a null path or any other output.
int16_t VekEVelmorOutputFolderStatus(VekYPathSpecA* output);
