// Shells, faces and representations of a read STEP model that list one member more than once.
//
// The faces of a shell, the bounds of a face and the items of a representation are sets: a member
// listed again is the same entity again and adds nothing. The kernel takes every listing as another
// member all the same: it heals a shell once per listed face (one face listed 200,000 times took a
// minute), a face with one bound listed 100,000 times did not end in five minutes, and it places a
// representation's item once per listing (one solid listed 100,000 times gave as many
// coincident bodies). Such lists are read here as the sets they are, before the transfer; most of
// them were cut in the file's text already, before the reader spent time on them
// (base/set_text.h), and what remains is what the text does not show as a repeat (a complex
// entity's shorter type names, one entity under two labels).
#pragma once

#include "base/set_text.h"

#include <Interface_InterfaceModel.hxx>

// Adds to repeats what it leaves out of every shell's faces, face's bounds and representation's
// items: each listing of a member listed before it, keeping the others in their order; lists
// without a repeat stay as they are.
// Unresolved (null) members are kept. Time linear in the size of the model.
void dropRepeatedMembers(const Handle(Interface_InterfaceModel)& model, Repeats& repeats);

// The warnings that tell the user what was left out, none where nothing was.
void warnOfRepeats(const Repeats& repeats);
