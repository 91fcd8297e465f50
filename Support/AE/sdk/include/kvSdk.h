/* Everything of the host interface in one include. */
#ifndef KV_SDK_H
#define KV_SDK_H

#include "kvSdkAegp.h"
#include "kvSdkCarbon.h"
#include "kvSdkChoices.h"
#include "kvSdkDrawbot.h"
#include "kvSdkEffect.h"
#include "kvSdkOpaqueSuites.h"

#endif
