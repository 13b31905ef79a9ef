// The MQTT module's logging category, varno.mqtt. Its messages name no program: the
// program's log names itself (runtime::log::SetProgramName).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)
