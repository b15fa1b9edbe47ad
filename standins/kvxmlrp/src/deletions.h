// Deleting list records and transactions, and voiding transactions.
//
// Each request names a kind and an identifier (ListDelType and ListID, TxnDelType or
// TxnVoidType and TxnID, in that order). The record must be of that kind: an identifier the
// company does not hold for the kind is answered with status 3120 and changes nothing. A
// deletion removes the record; a void keeps the transaction with every amount at zero (lines
// included) and a new TimeModified. The answers hold the confirmation's values directly:
// ListDelRs the kind, ListID, TimeDeleted and FullName; TxnDelRs the kind, TxnID, TimeDeleted
// and RefNumber; TxnVoidRs the kind, TxnID, TimeCreated, TimeModified and RefNumber. A list
// record that holds records of its own (a customer with jobs) is not deleted.
#pragma once

#include "response_writer.h"
#include "xml.h"

namespace kvxmlrp {

Status DeleteListRecord(const XmlElement& rq, const Context& cx);
Status DeleteTransaction(const XmlElement& rq, const Context& cx);
Status VoidTransaction(const XmlElement& rq, const Context& cx);

}  // namespace kvxmlrp
