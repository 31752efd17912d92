#include "base/progress.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <mutex>

bool gProgress = false;
int gLastPct = -1;
int gBodiesDone = 0;
int gBodiesTotal = 0;

namespace {

// Lines come from the conversion thread, the kernel's transfer and the meshers' threads.
std::mutex writing;
// The body count of the walk's last progress call: the next body line cannot come below its
// successor's percent.
int reportedDone = 0;

const double kFirstPercent = 2;
const double kBodiesFirstPercent = 30;
const double kBodiesPercents = 65;

// Takes the whole percent for a new line, or returns false when it is not above the last one.
bool claim(double percent)
{
  const int p = static_cast<int>(percent);
  if (p <= gLastPct)
    return false;
  gLastPct = p;
  return true;
}

void writeLine(const char* stage, const char* detail)
{
  std::printf("{\"stage\":\"%s\",\"percent\":%d,\"done\":%d,\"total\":%d%s}\n", stage, gLastPct,
              reportedDone, gBodiesTotal, detail);
  std::fflush(stdout);
}

double bodiesPercent(int done)
{
  return static_cast<double>(std::min(done, gBodiesTotal)) * kBodiesPercents / gBodiesTotal +
         kBodiesFirstPercent;
}

}  // namespace

void progress(const char* stage, double percent)
{
  if (!gProgress)
    return;
  std::lock_guard<std::mutex> held(writing);
  reportedDone = gBodiesDone;
  if (claim(percent))
    writeLine(stage, "");
}

namespace {

// A "reading" line of a step that counts bytes, at of of, in the percents from `from` to `to`.
void progressBytes(const char* step, double from, double to, std::uint64_t at, std::uint64_t of)
{
  if (!gProgress || of == 0)
    return;
  at = std::min(at, of);
  std::lock_guard<std::mutex> held(writing);
  if (!claim(from + (to - from) * static_cast<double>(at) / of))
    return;
  char detail[80];
  std::snprintf(detail, sizeof detail, ",\"step\":\"%s\",\"at\":%" PRIu64 ",\"of\":%" PRIu64, step,
                at, of);
  writeLine("reading", detail);
}

}  // namespace

void progressRead(std::uint64_t at, std::uint64_t of)
{
  progressBytes("read", kFirstPercent, kParsePercent, at, of);
}

void progressParse(std::uint64_t at, std::uint64_t of)
{
  progressBytes("parse", kParsePercent, kEntitiesPercent, at, of);
}

void progressEntities(double fraction)
{
  if (!gProgress)
    return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  std::lock_guard<std::mutex> held(writing);
  if (claim(kEntitiesPercent + (kTransferPercent - kEntitiesPercent) * fraction))
    writeLine("reading", ",\"step\":\"entities\"");
}

void progressTransfer(double fraction, int at, int of)
{
  if (!gProgress)
    return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  std::lock_guard<std::mutex> held(writing);
  if (!claim(kTransferPercent + (kReadingEndPercent - kTransferPercent) * fraction))
    return;
  char detail[64];
  std::snprintf(detail, sizeof detail, ",\"step\":\"transfer\",\"at\":%d,\"of\":%d", at, of);
  writeLine("reading", detail);
}

void progressFaces(double fraction, int at, int of)
{
  if (!gProgress || of <= 0)
    return;
  fraction = std::clamp(fraction, 0.0, 1.0);
  at = std::clamp(at, 0, of);
  std::lock_guard<std::mutex> held(writing);
  if (gBodiesTotal <= 0 || reportedDone >= gBodiesTotal)
    return;
  const double from = bodiesPercent(reportedDone);
  const double next = bodiesPercent(reportedDone + 1);
  const double percent = from + (next - from) * fraction;
  // The next body line's whole percent stays free for it.
  if (static_cast<int>(percent) >= static_cast<int>(next) || !claim(percent))
    return;
  char detail[64];
  std::snprintf(detail, sizeof detail, ",\"step\":\"mesh\",\"at\":%d,\"of\":%d", at, of);
  writeLine("building", detail);
}

void progressObject(const std::string& object)
{
  if (!gProgress)
    return;
  std::lock_guard<std::mutex> held(writing);
  std::fwrite(object.data(), 1, object.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void progressFinish(int percent)
{
  if (!gProgress)
    return;
  std::lock_guard<std::mutex> held(writing);
  if (claim(percent))
    writeLine("building", ",\"step\":\"finish\"");
}
