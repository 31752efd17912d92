// How the file presents its PMI: each annotation's plane and drawn lines and areas, the notes that
// stand on the drawing only, and the saved views with the annotations each shows.
#pragma once

#include <StepData_StepModel.hxx>

// Fills the planes and drawings of gAnnotations, adds the drawing's notes to it and fills gViews,
// from the model's draughting entities. Call after the annotations are read, in the same guard.
void readPresentation(const Handle(StepData_StepModel)& model);
