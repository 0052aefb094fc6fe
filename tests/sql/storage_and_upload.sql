-- Storage values in and out through files of the database's blob directory,
-- and names that would reach a file outside it; UPLOAD FILE into a table with
-- file fields; RUN COMMAND SCRIPT of a file that is no script.
create table docs (id long primary key, body storage, note char(10));
upload binary to table docs fieldname = body value = marker filename = note.txt;
readstorage docs body marker 0 17 0;
download binary from table docs fieldname = body value = marker filename = copy.txt;
upload binary to table docs fieldname = body value = again filename = copy.txt;
readstorage docs body again 9 8 0;
upload binary to table docs fieldname = body value = x filename = '../temp/quorvane.tmp';
upload binary to table docs fieldname = body value = x filename = '/etc/hostname';
download binary from table docs fieldname = body value = marker filename = '/tmp/copy.txt';
download file from table docs fieldname = body value = nokey filename = never.txt;
upload binary to table docs fieldname = body value = x filename = never.txt;
writestorage docs note k 0 5 4;
writestorage qvgaccss body k 0 5 4;
upload proc p;
create table album (id long primary key, top dir, sub subdir top, photo file sub, caption char(20));
upload file to album fields (id, photo, caption) values (1, 'a.jpg', 'it''s mine');
select id, photo, caption from album;
upload file to album fields (id, caption) values (2, 'no file');
run command script 'nosuch.sql';
run command script '../docs.sql';
