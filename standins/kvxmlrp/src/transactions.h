// Transactions: additions checked against the company and stored with new identifiers, and
// queries over the stored records. One table describes each kind (the children of its
// addition, with the references and lines among them, the children of its returned record, and
// the shape of its query), so that every kind is answered by the same code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "response_writer.h"
#include "xml.h"

namespace kvxmlrp {

struct TxnKind;

/// True for the returned-record elements of the transaction kinds ("InvoiceRet").
bool IsTransactionKind(std::string_view ret_element);

/// The addition and the query of every kind ("InvoiceAddRq", "InvoiceQueryRq"), for the
/// table of requests.
struct TxnRequest {
  std::string name;
  const TxnKind* kind;
  bool add;
};
std::vector<TxnRequest> TxnRequests();

/// Answers an addition: checked, stored with a new TxnID, TxnNumber, EditSequence,
/// TimeCreated and TimeModified (lines with their TxnLineID), answered with its record.
Status AddTransaction(const TxnKind& kind, const XmlElement& rq, const Context& cx);
/// Answers a query with the stored records its criteria choose, in the order added.
Status QueryTransactions(const TxnKind& kind, const XmlElement& rq, const Context& cx);

}  // namespace kvxmlrp
