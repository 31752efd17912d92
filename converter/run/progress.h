// Progress lines on standard output for the host application (only with --progress-json).
#pragma once

// Whole percent of the last progress line written; -1 before the first.
extern int gLastPct;

// Writes {"stage":..,"percent":..,"done":..,"total":..} unless the whole percent equals the last
// one written. Write failures are ignored.
void progress(const char* stage, double percent);
