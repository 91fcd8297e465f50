#pragma once

// The XML reading layer: parsers, element handlers and attribute sets.
#include "kvAttributeSet.h"
#include "kvParseElement.h"
#include "kvXMLParser.h"
