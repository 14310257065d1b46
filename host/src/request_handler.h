// What the service does for each client request: builds the module request,
// keeps the data model in step with the module's answer, and words the reply.
#pragma once

#include <string>

#include "datamodel_store.h"
#include "framework.h"
#include "protocol.h"

namespace slhost {

class RequestHandler {
public:
    RequestHandler(ModuleSession &session, DataModelStore &store, std::string confPath);

    Reply handle(const Message &request);

    // Set once a client asked the service to end; the stop request then has run.
    bool shutdownAsked() const { return shutdownAsked_; }

private:
    Reply startup();
    Reply stop();
    Reply add(const Message &args);
    Reply set(const Message &args);
    Reply del(const Message &args);
    Reply list();
    Reply show();
    Reply live(const Message &args);
    Reply logSetting(const Message &args);
    Reply shutdown();

    // Runs one object's change inside a transaction; apply writes the store
    // once the module accepted it.
    template <typename Apply>
    Reply change(int instance, uint32_t operation,
                 const std::vector<std::pair<uint16_t, std::string>> &params, Apply apply,
                 const std::string &done);

    ModuleSession &session_;
    DataModelStore &store_;
    std::string confPath_;
    bool shutdownAsked_ = false;
};

// The words of a rejected change, one line.
std::string describeRejection(const Outcome &outcome);

}  // namespace slhost
