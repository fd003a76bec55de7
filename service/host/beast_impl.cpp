// Beast's compiled parts, once for the whole service.
#include <boost/beast/src.hpp>
