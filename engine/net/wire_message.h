// The network message (ClientMsg): an 880-byte header with the sender's
// identity, session switches and command code, then up to 0x50000 data bytes
// (a statement text, a status text, column descriptors or one row).
//
// Everything is written and read field by field at fixed offsets, integers
// little-endian, so the layout never depends on how the compiler lays out a
// structure. Bytes no field names are sent as zero.
#pragma once
#include <cstdint>

#include "net/wire_io.h"

constexpr int32_t kWireHeaderSize = 880;
constexpr int32_t kWireMaxData = 0x50000;
constexpr int32_t kWireBufferSize = kWireHeaderSize + kWireMaxData;  // 328,560

// Sender kinds.
constexpr uint8_t kWireFromServer = 1;
constexpr uint8_t kWireFromMaster = 3;
constexpr uint8_t kWireFromClient = 4;

// Message types of replies to a client.
constexpr uint8_t SERVICE_SQL_COMMAND_REPLY = 4;
constexpr uint8_t SERVICE_SQL_COMMAND_REPLY_DONE = 9;

// The header's fields. Texts are NUL-terminated within their slots.
struct WireHeader {
    uint8_t sender_kind;
    uint8_t message_type;
    char sender_name[32];
    int32_t client_connection;
    int64_t relay_handle;
    int32_t port;
    uint8_t no_work;
    uint8_t last;
    uint16_t descriptor_counter;
    uint16_t column_count;
    int32_t ReturnCode;
    int32_t error_code;
    int32_t command_code;
    int32_t data_length;
    int64_t inserted_record;
    int64_t PacketNo;
    int64_t sender_sequence;
    int64_t cursor_handle1;
    int64_t cursor_handle2;
    int64_t row_count;
    char privilege;
    uint8_t debug;
    uint8_t mem_debug;
    uint8_t comm_trace;
    uint8_t compression;
    uint8_t encryption;
    uint8_t cursor_mode;
    char user_name[32];
    char password[300];
    char QvgMgrName[32];
    char database[32];
    char QvgGroupName[32];
    char QvgUserDbName[192];
    int32_t QvgUserNo;
};

// Copies a session text into a header slot, cut to the slot's width less one.
void WireSetText(char *slot, int32_t width, const char *text);

// Writes the header into out (880 bytes), reserved bytes zero.
void EncodeWireHeader(const WireHeader &header, uint8_t *out);

// Reads the header of a message of length bytes. Each text slot is read up
// to its first NUL or its width, whichever comes first, and always ends in a
// NUL in the result. kMalformed when fewer than 880 bytes are given, the
// data length lies outside 0..0x50000 or 880 + data length is not length.
WireStatus DecodeWireHeader(const uint8_t *in, int32_t length, WireHeader *header);

// A whole message: header then data_length bytes of data into out, which
// holds room bytes. The message's length, or -1 when it does not fit or the
// data length is out of range.
int32_t EncodeWireMessage(const WireHeader &header, const void *data, uint8_t *out, int32_t room);

// One column descriptor of a descriptor message.
constexpr int32_t kWireColumnSize = 280;
constexpr int32_t kWireMaxColumns = kWireMaxData / kWireColumnSize;

struct WireColumn {
    char name[256];
    char type;
    uint8_t decimals;
    uint8_t attributes[4];
    int32_t output_length;
    int32_t width;
    int64_t item_attributes;
};

void EncodeWireColumn(const WireColumn &column, uint8_t *out);
void DecodeWireColumn(const uint8_t *in, WireColumn *column);

// Checks a descriptor message's data against its header: column count x 280
// must be the data length and every width and output length within a row.
// Then decodes the columns into out (room entries).
WireStatus DecodeWireColumns(const WireHeader &header, const uint8_t *data, WireColumn *out, int32_t room);

// Row messages: a state byte (' ' ordinary, 'd' deleted, 'r' removed) and
// every value blank-padded to its column's width.
constexpr uint8_t kWireRowOrdinary = ' ';
constexpr uint8_t kWireRowDeleted = 'd';
constexpr uint8_t kWireRowRemoved = 'r';

// The data length of a row over these columns: 1 + the sum of widths, or -1
// when a width is negative or the sum exceeds the data room.
int32_t WireRowLength(const WireColumn *columns, int32_t count);

// Checks a row message's data: its length must be the row length of the
// columns and its state byte one of the three.
WireStatus CheckWireRow(const WireHeader &header, const uint8_t *data, const WireColumn *columns, int32_t count);
