// Two ends of one TCP connection over 127.0.0.1 on a port the system picks,
// closed when the pair goes.
#pragma once
#include <cstdint>
#include <vector>

#include "core/platform/socket.h"
#include "net/wire_bytes.h"

#include <gtest/gtest.h>

class LoopbackPair {
public:
    LoopbackPair()
    {
        int32_t listening = QRV_SocketCreateTcp();
        QrvSocketAddress address{QRV_AF_INET, 0, QRV_htonl(0x7F000001)};
        if (listening < 0 || QRV_SocketBind(listening, &address, true) != 0 || QRV_SocketListen(listening, 1) != 0 ||
            QRV_SocketLocalAddress(listening, &address) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        client = QRV_SocketCreateTcp();
        if (QRV_SocketConnect(client, &address) != 0)
            ADD_FAILURE() << "no loopback connection";
        server = QRV_SocketAccept(listening, nullptr);
        QRV_SocketClose(listening);
    }
    ~LoopbackPair()
    {
        CloseClient();
        if (server > 0)
            QRV_SocketClose(server);
    }
    void CloseClient()
    {
        if (client > 0)
            QRV_SocketClose(client);
        client = -1;
    }
    LoopbackPair(const LoopbackPair &) = delete;
    LoopbackPair &operator=(const LoopbackPair &) = delete;

    int32_t client = -1;
    int32_t server = -1;
};

// Bytes that do not compress: a simple generator, the same on every run.
inline std::vector<uint8_t> NoiseBytes(int32_t n, uint32_t seed = 12345)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (auto &b : v) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return v;
}
