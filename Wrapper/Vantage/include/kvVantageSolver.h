#pragma once

#include "kvSolverRun.h"

namespace Halden {
namespace Vantage {

// The solver stages Solve Camera runs through the clip session; tests put in
// a factory of their own (VantageEffect::solverFactory).
using MultiView::makeSequentialSolver;
using MultiView::SolverRun;

}  // namespace Vantage
}  // namespace Halden
