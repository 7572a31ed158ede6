#pragma once

#include "mKIVPortRecord.h"

#include <array>
#include <string>
#include <string_view>

// The values of the Configure Port dialog's controls, apart from the widgets:
// what the dialog shows for a port record, and how its values are written
// back into the record when the administrator presses OK. Texts are the
// record's bytes, one character per byte.
//
// The ID of a destination carries one of three link types, which only the
// shape of the ID text tells apart (I = the administrator's ID, e = "E" when
// encrypted, d = the port digit):
//   Type 1 (ENQ)  0x05, length byte, I "|" e "|" d "|%s"
//   Type 2 (STX)  0x02 "#KIV#=" I "|" e "|" d "|%s" 0x03
//   Type 3 (1.X)  0x05, length byte, I
struct ConfigPortForm {
    static constexpr int kLinkTypeCount = 3;
    static const std::array<const char*, kLinkTypeCount> kLinkTypeNames;
    static const std::array<const char*, 8> kBaudItems;
    static const std::array<const char*, 2> kDataItems;
    static const std::array<const char*, 3> kParityItems;
    static const std::array<const char*, 2> kStopItems;
    static const std::array<const char*, 2> kSwitchItems; // "OFF", "ON"

    // Drop-down lists: the texts used to select an item (the first item that
    // begins with the text, letter case ignored) and, on OK, the selected
    // item's text (empty when nothing is selected).
    std::string baud, data, parity, stop;
    // Editable boxes: "ON" (exactly) means on.
    std::string rts, dtr, ctsFlow, dsrFlow;
    std::string host, port, rxLen, timeout, connect, delay;
    std::string keepAlive;
    std::string id;
    std::string linkType; // one of kLinkTypeNames, or any text typed
    bool encrypted = false;
    bool autoConnect = false;
    bool enabled = false;

    // The controls' values for a record: numbers as "%d", "%ld", "%.3f",
    // "%.2f", "%.3f"; the link type recognised from the ID text and the ID
    // as DisplayedId shows it.
    static ConfigPortForm FromRecord(const mKIVPortRecord& record);

    // Index into kLinkTypeNames for a stored ID text: Type 2 when it is not
    // empty and does not start with 0x05; else Type 3 when it is not empty
    // and holds no '|'; else Type 1.
    static int LinkTypeOf(std::string_view idText);

    // The serial settings text "baud,data,parity,stop,r,d,c,s" (flags '1'
    // for "ON", else '0').
    std::string SerialText() const;

    // The destination settings text as the stored text form reads it: commas
    // in the number boxes and the ID become '.', the ID is wrapped for its
    // link type (port digit from `portName`) and escaped so that every byte
    // of it survives. An empty ID leaves the field empty and stores
    // encryption off.
    std::string StreamText(std::string_view portName) const;

    // OK: enabled, serial settings and destination settings written into the
    // record; name, counters, state and worker stay.
    void ApplyTo(mKIVPortRecord& record) const;
};
