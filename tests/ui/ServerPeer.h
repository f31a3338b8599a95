#pragma once
// The test application server for the user-interface tests.

#include "peers/AppServerPeer.h"

class ServerPeer : public AppServerPeer {
public:
    using AppServerPeer::AppServerPeer;
    using AppServerPeer::Answer;
    // An answer for the next request whose path ends in "/<match>.xml",
    // made of these command elements.
    void Answer(const std::string& match, const std::vector<std::string>& commands, const std::string& extra = "") {
        AnswerCommands(match, commands, extra);
    }
};
