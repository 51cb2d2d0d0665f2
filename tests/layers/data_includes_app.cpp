// Compiled against the data layer's include tree only: a header from the app layer above must
// not be found.
#include "app/app.h"
