#pragma once

// The colour gradient that the by-name interface carries whole. Its nodes,
// interpolation and XML form arrive with the gradient parameter; until then
// it is an empty value so that the interface can name it.
class KvColGradDescription {};
