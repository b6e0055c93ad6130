// The tests' stand-in registered and named by "OldIconHandler" for as long as this lives, so
// that every handler object really passes calls on and the stand-in can tell whether all of
// them were given back. The two keys it touches are put back exactly afterwards.
#pragma once

#include "tests/support/win_support.h"

namespace drovik_test {

class StandInAsPreviousHandler {
public:
    StandInAsPreviousHandler();
    ~StandInAsPreviousHandler();
    StandInAsPreviousHandler(const StandInAsPreviousHandler&) = delete;
    StandInAsPreviousHandler& operator=(const StandInAsPreviousHandler&) = delete;
    HRESULT hrRegister;

private:
    KeySnapshot m_iconHandler, m_standInKey;
};

}  // namespace drovik_test
