#include "tree/bodies.h"

int gBodiesDone = 0;
Bnd_Box gBox;
