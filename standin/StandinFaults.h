#pragma once

#include <QtGlobal>

// The misbehaviours the stand-in can be asked for (--fault, repeatable).
struct StandinFaults
{
    int slowMs = 0;             // slow=MS: wait MS after the request before replying
    bool silent = false;        // silent: accept and read, never reply
    int closeHeader = -1;       // close-header=N: N header bytes, then close
    qint64 closePayload = -1;   // close-payload=N: the header and N payload bytes, then close
    bool badMagic = false;      // bad-magic: the fourth magic byte is not zero
    bool overLimit = false;     // over-limit: announce (and send) 67,108,865 payload bytes
    bool zeroGuid = false;      // zero-guid: the GUID is all zero everywhere
    qint64 throttle = 0;        // throttle=N: send the reply at N bytes a second, as a slow link
};
