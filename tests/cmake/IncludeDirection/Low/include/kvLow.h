// A lower library that reaches up.
#include "kvHigh.h"
