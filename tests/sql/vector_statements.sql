-- Vectors in ordinary tables: VECTOR over number lists in a character field
-- and over floats that VINSERT stored under keys of a storage field, with
-- the refusals of both statements.
create table docs (id long primary key, emb char(12), kind char(2));
insert into docs (id, emb, kind) values (1, '1,0', 'a');
insert into docs (id, emb, kind) values (2, '0.9,0.1', 'b');
insert into docs (id, emb, kind) values (3, '0,1', 'a');
insert into docs (id, emb, kind) values (4, '1,0,0', 'a');
insert into docs (id, emb, kind) values (5, '0,0', 'a');
insert into docs (id, emb, kind) values (6, '-1,0', 'b');
vector emb from docs where query='1,0';
vector emb from docs where query='1,0' and maxdistance=1;
vector emb from docs where query='1,0' maxdistance=1;
vector emb from docs where query='1,0' and maxdistance=2 and kind='a';
vector emb from docs where query='0,0' and maxdistance=2;
create table vecs (id long primary key, v storage, note char(8));
vinsert v into vecs values '0.5,0.25' key 'k1', id = 1, note = 'first';
vinsert v into vecs values '3, 4' key 'k2', id = 2, note = 'second';
vinsert v into vecs values '0,2' key 'k1', id = 3, note = 'third';
vector v from vecs where query='0,1' and maxdistance=0.5;
vinsert emb into docs values '1,2';
vinsert v into nosuch values '1,2';
vinsert v into vecs values ', ,';
vinsert v into vecs values '1' key 7;
vinsert v into vecs values '1', note 'x';
vinsert v into vecs values '1' key 'k3', nope = 1;
vector emb from docs where kind='a';
vector emb from docs where query='1' and maxdistance='1';
vector kind from nosuch where query='1';
vector id from docs where query='1';
