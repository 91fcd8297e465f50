#ifndef KV_GEOMETRY_H
#define KV_GEOMETRY_H

// The small geometry value types in one include.
#include "kvGmBox.h"
#include "kvGmMatrix.h"
#include "kvGmVec.h"
#include "kvRect.h"

#endif
