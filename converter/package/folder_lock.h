// One run at a time per output folder: two runs writing into the same folder would leave files of
// two models side by side, each run reporting success.
#pragma once

// Takes an exclusive lock tied to the output folder gOut, which must exist, and lets go of the one
// taken before in this process, if any. The operating system holds it for this process until the
// process ends, however it ends (a crash or a kill included), and nothing of it stays in the folder.
// False when another process holds it, or when the folder cannot be opened to be locked.
bool lockOutputFolder();
