// The mesher's faces taken costliest first. The kernel's face meshers take a body's faces in the
// order of its model, each core the next face as it becomes free: where the largest faces come
// last, one core meshes them while the others idle. Each face's triangulation depends on the face
// and its edges' polygons alone, so the order changes when faces are done, not what they get.
#pragma once

#include <IMeshTools_ModelAlgo.hxx>

// The given face discretizer, handed the model's faces with the costliest first.
Handle(IMeshTools_ModelAlgo) costliestFacesFirst(const Handle(IMeshTools_ModelAlgo)& faceDiscret);
