// Progress lines on standard output for the host application (only with --progress-json), and the
// counts they carry.
#pragma once

// Set by --progress-json: progress lines go to standard output only then.
extern bool gProgress;
// Whole percent of the last progress line written; -1 before the first.
extern int gLastPct;
// Body instances that got a geometry id so far.
extern int gBodiesDone;
// Solids in all free shapes, counted before the walk; the denominator of body progress.
extern int gBodiesTotal;

// Writes {"stage":..,"percent":..,"done":..,"total":..} unless the whole percent equals the last
// one written. Write failures are ignored.
void progress(const char* stage, double percent);
