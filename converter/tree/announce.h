// Lines that tell the host of the tree as the walk makes it, with --progress-json: the whole
// structure before the walk, so that the host can show it while the bodies are exported; each
// component node when it is made, and each body instance once its geometry's files are in the output folder,
// with those files and the instance's box, so that the host can show the model before the package
// is finished. Node indices are those of gNodes during the walk; the tidy-up may change them.
#pragma once

#include <Bnd_Box.hxx>
#include <TDF_LabelSequence.hxx>

// {"structure":{"nodes":[{"id","parent","kind","name"[,"label"]}..]}} for the nodes a walk of roots
// makes (outlineOf), parents by index in that list. Bodies' lines name their nodes by the same id.
void announceStructure(const TDF_LabelSequence& roots);

// {"component":{"index":..,"node":{..}}} for the component node at index of gNodes.
void announceComponent(int index);

// {"body":{"index":..,"node":{..},"files":[{"name","bytes","sha256"}..],"box":[..]}} for the body
// node at index of gNodes, whose placed instance lies within box.
void announceBody(int index, const Bnd_Box& box);
