// List queries: "<Name>QueryRq" with the company's "<Name>Ret" records in file order, the
// entity, item and terms queries with the records of their kinds in the order of their OR
// choice's alternatives, the company, host and preferences queries with the one record the
// company holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "response_writer.h"
#include "xml.h"

namespace kvxmlrp {

/// The kinds of returned record a list query answers with, in answer order; empty for a
/// request that is no list query.
std::vector<std::string> ListedKinds(std::string_view request);
/// The kinds of item, in the order of the item query's alternatives.
inline constexpr std::string_view kItemKinds[] = {
    "ItemServiceRet",  "ItemNonInventoryRet", "ItemOtherChargeRet", "ItemInventoryRet",     "ItemSubtotalRet",
    "ItemDiscountRet", "ItemPaymentRet",      "ItemSalesTaxRet",    "ItemSalesTaxGroupRet", "ItemGroupRet"};

Status ListQuery(const XmlElement& rq, const Context& cx, const std::vector<std::string>& kinds);
/// The company, host and preferences queries.
Status SingleRecordQuery(const XmlElement& rq, const Context& cx, std::string_view ret);

}  // namespace kvxmlrp
