// The control for the check above: the same layer sees the layer below it.
#include "utils/error.h"
