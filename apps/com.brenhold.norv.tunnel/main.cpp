// The legacy engine's packet-tunnel provider: reads "xrayConfig" and "dns".
#include "provider/ProviderMain.h"

int main() { return norv::ProviderMain::run(norv::PacketTunnelProvider::Engine::legacy); }
