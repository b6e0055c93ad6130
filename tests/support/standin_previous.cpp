#include "tests/support/standin_previous.h"

#include "tests/standin/standin.h"

namespace drovik_test {

StandInAsPreviousHandler::StandInAsPreviousHandler()
    : m_iconHandler(TakeSnapshot(HKEY_CLASSES_ROOT, kIconHandlerKey)),
      m_standInKey(TakeSnapshot(HKEY_CLASSES_ROOT, "CLSID\\" STANDIN_CLSID_STRING)) {
    StandInReset();
    // A failed registration is kept here, not thrown, so the test must check it.
    hrRegister = StandInRegisterServerAs("Apartment");
    WriteValue(HKEY_CLASSES_ROOT, kIconHandlerKey, "OldIconHandler", Sz(STANDIN_CLSID_STRING));
}

StandInAsPreviousHandler::~StandInAsPreviousHandler() {
    RestoreSnapshot(HKEY_CLASSES_ROOT, kIconHandlerKey, m_iconHandler);
    RestoreSnapshot(HKEY_CLASSES_ROOT, "CLSID\\" STANDIN_CLSID_STRING, m_standInKey);
}

}  // namespace drovik_test
