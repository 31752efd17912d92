// Reads and transfers a STEP file exactly as the converter does, and nothing more: the part of a
// conversion that no export work can shorten.
// Usage: import-only <model.step>; exit status 0 when the import succeeded.
#include "run/import.h"

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <OSD.hxx>

#include <cstdio>

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: import-only <model.step>\n");
    return 2;
  }
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  Message::DefaultMessenger()->ChangePrinters().Clear();
  std::string units;
  return importStep(argv[1], units) == kImportDone ? 0 : 1;
}
