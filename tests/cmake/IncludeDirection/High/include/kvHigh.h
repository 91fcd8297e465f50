#include "kvLow.h"
