// The kernel's face meshers, watched for the faces they leave without triangles and without a word:
// the kernel's mesher catches any failure inside a face, a lack of memory included, and moves on.
#pragma once

#include <IMeshTools_MeshAlgoFactory.hxx>

#include <atomic>

// What the face meshers of one body left behind.
struct FaceMeshing {
  std::atomic<bool> outOfMemory{false};  // memory ran out while the body was meshed
};

// The kernel's default factory of face meshers, each reporting into outcome.
Handle(IMeshTools_MeshAlgoFactory) watchedFaceMeshers(FaceMeshing& outcome);
