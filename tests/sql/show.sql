-- SHOW answers each fact as a status line; wrong forms are refused.
login quorvane,tolvibe;
show version;
SHOW Database;
show home;
show host;
show mode;
show user;
show user account summary;
show version extra;
show colors;
show user accounts summary;
