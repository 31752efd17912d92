// The placement of parts in assemblies, transferred in time linear in the number of placements.
//
// The kernel's read actor looks, for every placement (NEXT_ASSEMBLY_USAGE_OCCURRENCE), through
// everything that refers to the placed representation and to the assembly's representation, and
// scans all items of the assembly, so one part placed N times costs N^2. The actor installed here
// remembers per representation what those searches find and transfers the placements of each
// assembly itself, in the kernel's order and with the kernel's own steps, before it hands the
// assembly to the kernel; the document it yields is the kernel's, to the last bit.
#pragma once

#include <STEPCAFControl_Reader.hxx>

// Makes the reader's transfer go through the placement actor. Reading a file puts the kernel's
// own actor back, so this is called between ReadFile and Transfer.
void usePlacementActor(STEPCAFControl_Reader& reader);
