#include "geometry/ahead.h"

#include "geometry/cost.h"
#include "geometry/parallel.h"

#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>

#include <algorithm>
#include <cfenv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace {

struct Job {
  TopoDS_Shape body;
  std::vector<FaceColour> colours;
  bool waitsForEarlier = false;  // shares a sub-shape with an earlier body
  double cost = 0.0;
  bool started = false;
  bool done = false;
  BodyResult result;
  std::exception_ptr failure;  // raised again on the walk, which ends the run as its own would
};

std::vector<Job> jobs;
std::vector<std::thread> workers;
std::mutex lock;
std::condition_variable changed;
std::vector<size_t> costliestFirst;  // job indices, the costliest first
size_t costCursor = 0;               // costliestFirst below this are all started
size_t firstUnstarted = 0;           // every job below this index is started
size_t startedCount = 0;
double costLeft = 0.0;  // of the jobs not done
size_t nextToTake = 0;
size_t doneBefore = 0;  // every job below this index is done
size_t threads = 0;
size_t heldBytes = 0;  // files of the results done and not yet taken
bool stopping = false;

// Bytes of results that may wait for the walk while workers go on beyond the bodies next in
// turn. A body that takes long holds up the walk, not the workers, which go on with the bodies
// after it until this much waits; at least one body per worker may always run ahead.
const size_t kHeldBytes = 64u << 20;
// The floating-point settings of the thread that started the exports.
std::fenv_t walkFloatingPoint;
const size_t kNoJob = static_cast<size_t>(-1);
// The job the calling worker exports.
thread_local size_t ownJob = kNoJob;

// Marks the bodies that share a face, edge or vertex with an earlier body.
void markSharing()
{
  std::unordered_set<const TopoDS_TShape*> seen;
  for (Job& job : jobs) {
    std::unordered_set<const TopoDS_TShape*> own;
    for (TopAbs_ShapeEnum type : {TopAbs_FACE, TopAbs_EDGE, TopAbs_VERTEX})
      for (TopExp_Explorer e(job.body, type); e.More(); e.Next())
        own.insert(e.Current().TShape().get());
    for (const TopoDS_TShape* s : own)
      if (!seen.insert(s).second)
        job.waitsForEarlier = true;
  }
}

bool mayStartNow(size_t i)
{
  return !jobs[i].started && (!jobs[i].waitsForEarlier || doneBefore >= i);
}

// The job to start next, or kNoJob when none may start yet. The job the walk takes next goes first
// where it has not started, as the walk records nothing until it is done; then the costliest job
// that may start, so that the longest exports are not the last ones running. Once the results
// waiting for the walk hold too many bytes, only the job the walk meets first among those not
// started may start, within a body per worker of the walk, as the walk then waits for it.
size_t nextJob()
{
  while (costCursor < costliestFirst.size() && jobs[costliestFirst[costCursor]].started)
    ++costCursor;
  while (firstUnstarted < jobs.size() && jobs[firstUnstarted].started)
    ++firstUnstarted;
  if (firstUnstarted == nextToTake && firstUnstarted < jobs.size() && mayStartNow(firstUnstarted))
    return firstUnstarted;
  if (heldBytes >= kHeldBytes) {
    if (firstUnstarted < nextToTake + threads && firstUnstarted < jobs.size() &&
        mayStartNow(firstUnstarted))
      return firstUnstarted;
    return kNoJob;
  }
  for (size_t k = costCursor; k < costliestFirst.size(); ++k)
    if (mayStartNow(costliestFirst[k]))
      return costliestFirst[k];
  return kNoJob;
}

// Whether the export of job i, just started, spreads its work over the kernel's pool: when fewer
// jobs are left to start than there are workers, cores would go idle otherwise, and when the job
// alone costs a worker's share of all the work left, it would otherwise run on alone at the end.
bool spreadsAmongOthers(size_t i)
{
  return jobs.size() - startedCount < threads || jobs[i].cost * threads >= costLeft;
}

size_t bytesOf(const BodyResult& r)
{
  return r.glb.size() + r.topo.size();
}

void work()
{
  // Floating-point settings belong to a thread, and a new one starts from the system's defaults:
  // on Windows these round the extended-precision steps of the trigonometric functions to double.
  // The workers take the walk's settings, so that every body comes out as if the walk had exported
  // it.
  std::fesetenv(&walkFloatingPoint);
  std::unique_lock<std::mutex> held(lock);
  for (;;) {
    size_t i = kNoJob;
    changed.wait(held, [&i] {
      if (stopping || startedCount >= jobs.size())
        return true;
      i = nextJob();
      return i != kNoJob;
    });
    if (stopping || i == kNoJob)
      return;
    jobs[i].started = true;
    ++startedCount;
    ownJob = i;
    const TopoDS_Shape body = jobs[i].body;
    const std::vector<FaceColour> colours = std::move(jobs[i].colours);
    setSpreadsWork(spreadsAmongOthers(i));
    held.unlock();
    BodyResult result;
    std::exception_ptr failure;
    try {
      result = guardedExport(body, colours);
    } catch (...) {
      failure = std::current_exception();
    }
    held.lock();
    heldBytes += bytesOf(result);
    jobs[i].result = std::move(result);
    jobs[i].failure = failure;
    jobs[i].done = true;
    costLeft -= jobs[i].cost;
    while (doneBefore < jobs.size() && jobs[doneBefore].done)
      ++doneBefore;
    changed.notify_all();
  }
}

// Reads the face colours of every job; a failure there ends the jobs before that body, so that the
// walk meets it by itself and reports it as it always does.
void readColours(const std::vector<BodyToExport>& bodies)
{
  for (size_t i = 0; i < jobs.size(); ++i) {
    try {
      OCC_CATCH_SIGNALS
      jobs[i].colours = coloursOfFaces(bodies[i]);
    } catch (const Standard_Failure&) {
      jobs.resize(i);
    } catch (const std::exception&) {
      jobs.resize(i);
    }
  }
}

// A body whose cost cannot be estimated is taken as costing nothing: it starts after the others.
double guardedCost(const TopoDS_Shape& body)
{
  try {
    OCC_CATCH_SIGNALS
    return bodyCost(body);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return 0.0;
}

}  // namespace

void startExportsAhead(const std::vector<BodyToExport>& bodies)
{
  stopExportsAhead();
  jobs.assign(bodies.size(), Job());
  for (size_t i = 0; i < bodies.size(); ++i)
    jobs[i].body = bodies[i].body;
  readColours(bodies);
  markSharing();
  costLeft = 0.0;
  std::vector<double> costs(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].cost = costs[i] = guardedCost(jobs[i].body);
    costLeft += jobs[i].cost;
  }
  costliestFirst.clear();
  for (int i : largestFirst(costs))
    costliestFirst.push_back(static_cast<size_t>(i - 1));
  costCursor = firstUnstarted = startedCount = nextToTake = doneBefore = 0;
  stopping = false;
  heldBytes = 0;
  std::fegetenv(&walkFloatingPoint);
  threads = static_cast<size_t>(usableCores());
  const size_t count = std::min(threads, jobs.size());
  workers.reserve(count);
  // Where the address space is used up, a thread may not start: the workers that did start do the
  // exports, and where none did, the walk does them itself, with the same results.
  try {
    for (size_t t = 0; t < count; ++t)
      workers.emplace_back(work);
  } catch (const std::system_error&) {
  }
}

bool takeExportAhead(const TopoDS_Shape& body, BodyResult& result)
{
  std::unique_lock<std::mutex> held(lock);
  if (workers.empty() || nextToTake >= jobs.size())
    return false;
  const size_t i = nextToTake;
  if (jobs[i].body.TShape() != body.TShape()) {
    held.unlock();
    stopExportsAhead();
    return false;
  }
  changed.wait(held, [i] { return jobs[i].done; });
  heldBytes -= bytesOf(jobs[i].result);
  result = std::move(jobs[i].result);
  jobs[i].result = BodyResult();
  ++nextToTake;
  changed.notify_all();
  if (jobs[i].failure)
    std::rethrow_exception(jobs[i].failure);
  return true;
}

void stopExportsAhead()
{
  {
    std::lock_guard<std::mutex> held(lock);
    stopping = true;
  }
  changed.notify_all();
  for (std::thread& t : workers)
    t.join();
  workers.clear();
  jobs.clear();
}

std::function<bool()> awaitedByWalk()
{
  const size_t job = ownJob;
  return [job] {
    if (job == kNoJob)
      return true;
    std::lock_guard<std::mutex> held(lock);
    return job == nextToTake;
  };
}
