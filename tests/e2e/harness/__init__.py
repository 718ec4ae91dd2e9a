"""What the end-to-end tests stand on: the desktop's stand-ins, local web
and update servers, and a user's keyboard."""
