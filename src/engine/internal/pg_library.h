// The PostgreSQL client library, loaded when the first connection is made, not when the program
// starts. A program over table files (every CGI request of such an installation) then maps no
// PostgreSQL, TLS or Kerberos library: linked, they would bring about twenty shared objects into
// each process and multiply its start-up time. Only pg_connection.cpp calls the library, always
// through Pq().
#pragma once

#include <libpq-fe.h>

namespace tikora::engine {

// The functions of the client library that the engine calls, by their own names and types.
// clang-format off
#define TIKORA_PQ_FUNCTIONS(X) \
  X(PQbackendPID) \
  X(PQclear) \
  X(PQcmdStatus) \
  X(PQcmdTuples) \
  X(PQconnectdbParams) \
  X(PQconninfoFree) \
  X(PQconninfoParse) \
  X(PQenterPipelineMode) \
  X(PQerrorMessage) \
  X(PQexec) \
  X(PQexecParams) \
  X(PQexecPrepared) \
  X(PQexitPipelineMode) \
  X(PQfinish) \
  X(PQfname) \
  X(PQfreemem) \
  X(PQftype) \
  X(PQgetResult) \
  X(PQgetisnull) \
  X(PQgetlength) \
  X(PQgetvalue) \
  X(PQnfields) \
  X(PQntuples) \
  X(PQpipelineSync) \
  X(PQprepare) \
  X(PQputCopyData) \
  X(PQputCopyEnd) \
  X(PQreset) \
  X(PQresultErrorField) \
  X(PQresultStatus) \
  X(PQsendQuery) \
  X(PQsendQueryParams) \
  X(PQsendQueryPrepared) \
  X(PQstatus) \
  X(PQtransactionStatus)
// clang-format on

struct PqLibrary {
#define TIKORA_PQ_MEMBER(name) decltype(&::name) name = nullptr;
  TIKORA_PQ_FUNCTIONS(TIKORA_PQ_MEMBER)
#undef TIKORA_PQ_MEMBER
};

// The loaded library. The first call loads it (thread-safe); when it cannot be loaded, or lacks
// a function, every call throws EngineError(kErrConnectionLost) naming the library and the reason.
const PqLibrary& Pq();

}  // namespace tikora::engine
