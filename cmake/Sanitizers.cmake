# Sanitizer flags (to be filled)
