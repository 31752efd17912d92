// Ending the conversion with the program that started it.  A host that passes --exit-with-stdin
// gives the converter a pipe as standard input and keeps its other end open for as long as it
// wants the result; when the host ends, however abruptly (kill -9, a crash), the system closes
// that end, and the converter sees the end of its input on Linux and Windows alike.
#pragma once

// Watches standard input on a thread of its own; at its end the process ends at once with the
// error line host_ended and status kExitHostEnded, leaving its output folder without a manifest.
void endWithStandardInput();
