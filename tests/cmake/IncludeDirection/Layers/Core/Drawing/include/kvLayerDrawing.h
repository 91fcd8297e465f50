// A lower layer that reaches up to the platform.
#include "kvLayerPlatform.h"
