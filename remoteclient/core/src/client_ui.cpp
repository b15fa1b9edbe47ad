/*
 * Holds the process's one ClientUi pointer in an atomic, null until set and never deleted here.
 */
#include "kvrlaclient/client_ui.h"

#include <atomic>

namespace kvrlaclient {

namespace {

std::atomic<ClientUi*>& Installed() {
  static std::atomic<ClientUi*> ui{nullptr};
  return ui;
}

}  // namespace

void SetClientUi(ClientUi* ui) { Installed().store(ui); }
ClientUi* GetClientUi() { return Installed().load(); }

}  // namespace kvrlaclient
