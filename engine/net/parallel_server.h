// A parallel server: connects to its master's parallel-server port,
// registers by proving the shared secret, reports ready and serves the
// requests the master forwards, under the identity the master vouches for,
// sending the replies back for the master to relay. And the resource
// controller, which listens on its port and takes messages nobody acts on.
#pragma once
#include <cstdint>
#include <vector>

#include "net/wire_link.h"

struct UserSlot;
struct VELQUOR_OBJECT;

// Asks the master (the instance's server address and port) for the
// parallel-server and resource-controller ports and builds the two
// addresses. 1, or 0 when the master could not be reached or answered
// something else.
int InitParallelServerNetwork(VELQUOR_OBJECT *obj, const char *server_name);

// The parallel server's life until the stop flag: 1 after it, 0 when it
// could not start (no secret, no master) or its master connection failed
// while it reported ready.
int RunParallelServer(VELQUOR_OBJECT *obj, const char *server_name);

// Registers on link (a connection to the master's parallel-server port)
// under the name with the secret: the master's answer,
// SERVICE_REGISTER_GRANTED (after the master proved the secret too) or
// SERVICE_REGISTER_REFUSED; -1 when the exchange failed or the master's
// grant did not prove the secret. buffer holds a whole message.
int RegisterWithMaster(UserSlot *inst, WireLink *link, const char *server_name, const char *secret,
                       std::vector<uint8_t> *buffer);

// The resource controller's life: listens on the resource-controller port
// (or the server port when that is 0) until the stop flag; 1 after it, 0
// when it could not listen.
int RunResourceController(UserSlot *inst, const char *server_name);
