// Exports ahead of the walk: the bodies the walk will export are exported on worker threads, one
// per core, while the walk goes on, the costliest first, as far ahead of it as the results waiting
// for it stay within a few tens of megabytes. The walk takes each result in its turn and records
// it as if it had exported the body itself, so the run's files, warnings and counts come out in
// the same order and bytes.
#pragma once

#include "geometry/export.h"

#include <TopoDS_Shape.hxx>

#include <functional>
#include <vector>

// Starts exporting bodies, given in the order the walk will export them. Their face colours are read
// from the document here, on the calling thread. A body that shares a face, edge or vertex with an
// earlier one waits until every earlier body is done: the mesher stores its triangulations in the
// shared shapes.
void startExportsAhead(const std::vector<BodyToExport>& bodies);

// When body is the next body exported ahead, waits for its result, moves it into result and returns
// true. Otherwise, or when nothing runs ahead, returns false; a body out of turn also stops the
// exports ahead, and the walk exports from then on by itself. What the body's export threw, a
// failed allocation outside the export's own guard, is thrown here, on the walk's thread.
bool takeExportAhead(const TopoDS_Shape& body, BodyResult& result);

// Stops the worker threads; bodies not yet taken are dropped.
void stopExportsAhead();

// A check, for any thread to call later, whether the body the calling thread exports now is the
// one the walk waits for; always true off the workers.
std::function<bool()> awaitedByWalk();
