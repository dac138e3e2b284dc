#pragma once
// The hourly roll-up: the totals of every usage file are added to the
// registry's topic records (writes) and consumer records (reads), and the
// files are reset.
namespace usage {

// One pass over the write usage files ("-write.txt"): registry operation 12
// on "TopicId-" + topic, then the file is reset. A file without use since the
// last pass is left alone, so the record's last-write date stays the day of
// the last real use.
void updatelastwritetodb();

// The same for the read usage files ("-read.txt") with operation 10 on the
// consumer's record. A file whose first line is unusable is deleted.
void updatelastreadtodb();

// Every `seconds`, first at once: starts both passes in tasks of their own.
// Runs for ever; `cycles` >= 0 stops it after that many (for tests).
void startpollingdb(int seconds, int cycles = -1);

}  // namespace usage
