#pragma once

#include "mKIVPortRecord.h"
#include "mRemoteStream.h"
#include "mSerial.h"

#include <memory>

// One entry of the port manager's table: the port's serial object, its
// stored record, and its worker while it is enabled. The record's name is
// the port name cut to 20 characters; the serial object keeps it whole.
struct mKIVPort {
    std::unique_ptr<mSerial> serial;
    mKIVPortRecord record;
    std::unique_ptr<mRemoteStream> worker;
};
