// The kernel's face meshers, watched for the faces they leave without triangles and without a word:
// the kernel's mesher catches any failure inside a face, a lack of memory included, and moves on.
#pragma once

#include <IMeshTools_MeshAlgoFactory.hxx>
#include <IMeshTools_Parameters.hxx>

#include <atomic>

// What the face meshers of one body left behind.
struct FaceMeshing {
  std::atomic<bool> outOfMemory{false};  // memory ran out while the body was meshed
};

// The kernel's default factory of face meshers, each reporting into outcome.
Handle(IMeshTools_MeshAlgoFactory) watchedFaceMeshers(FaceMeshing& outcome);

// The mesher's parameters for a body or face: this chordal deflection in millimetres and 0.3 rad
// of angle, on the kernel's worker threads where spread.
IMeshTools_Parameters meshParameters(double deflection, bool spread);
