// The SDK engine's packet-tunnel provider: reads "sdkXrayFile".
#include "provider/ProviderMain.h"

int main() { return norv::ProviderMain::run(norv::PacketTunnelProvider::Engine::sdk); }
