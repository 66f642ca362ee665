// Replaced by the proxy's own sources.
