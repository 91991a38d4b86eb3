// Replies of the OpenStreetMap services: Overpass elements to listings, Nominatim places to area
// references.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/business.h"
#include "core/error.h"

namespace vnl {

// Turns an Overpass JSON reply into listings, one per element with a name, in reply order.
//
// Fails with "overpass: " and the reason when the body is not JSON of the reply shape (an object
// whose "elements" is a list of objects with a text "type", an integer "id", numbers "lat" and
// "lon", an optional "center" with numbers "lat" and "lon", and "tags" mapping texts to texts;
// null stands for a missing member), and with "overpass: " and the remark when there are no
// elements and the remark contains "error" (a query the server gave up on). No elements without
// such a remark is an empty success.
//
// Each listing: Key "osm:TYPE/ID", Source the lower-case country + "_osm", Country the given one
// or a two-letter "addr:country" tag in upper case, Name the "name" tag cleaned, the address,
// phone, e-mail and web site from the first of their usual tags (see firstTag in the .cpp),
// URL site + "/TYPE/ID" through siteAddress (empty when that leaves the site), Lat and Lon from
// the centre of a way or relation, else the node's own. Elements whose name is empty or only white
// space are left out. A reply whose listings would take more than three times its size plus 8 MiB
// is an error.
Result<std::deque<Business>> parseOverpass(std::string_view body, std::string_view country,
                                           std::string_view site);

// The area reference of a Nominatim "jsonv2" search reply: its first place gives "area:" and the
// Overpass area number for a way (2400000000 + id) or a relation (3600000000 + id), or "around:"
// and the "lat" and "lon" texts for any other place. Empty text when the reply is not a list of
// places, is empty, or its first place cannot be used (an id out of range, a position that is not
// a pair of decimal numbers).
std::string placeReference(std::string_view body);

}  // namespace vnl
