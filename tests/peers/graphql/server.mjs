// A GraphQL server (graphql-http on Node's http) on 127.0.0.1 that wants a bearer token and
// records every request it got. Imported by the end-to-end tests: start({ token }) gives
// { url, received, close }.
import http from 'node:http';
import { buildSchema } from 'graphql';
import { createHandler } from 'graphql-http';

const schema = buildSchema(`
  "A book on the shelf"
  type Book { id: ID! title: String! author: Author! year: Int }
  type Author { id: ID! name: String! }
  type Query {
    books: [Book!]!
    book(id: ID!): Book
    me: Author
  }
  type Mutation { addBook(title: String!): Book! }
`);

const books = [
  { id: '1', title: 'The Left Hand of Darkness', author: { id: 'a1', name: 'Ursula K. Le Guin' }, year: 1969 },
  { id: '2', title: 'Solaris', author: { id: 'a2', name: 'Stanisław Lem' }, year: 1961 },
];
const rootValue = {
  books: () => books,
  book: ({ id }) => books.find((b) => b.id === id) ?? null,
  me: () => books[0].author,
  addBook: ({ title }) => ({ id: String(books.length + 1), title, author: books[0].author, year: null }),
};

export async function start({ token }) {
  const received = [];
  const graphql = createHandler({ schema, rootValue });
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks).toString('utf8');
      received.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.headers.authorization !== `Bearer ${token}`) {
        res.writeHead(401, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ errors: [{ message: 'a bearer token is required' }] }));
      }
      const [answer, init] = await graphql({ url: req.url, method: req.method, headers: req.headers, body, raw: req, context: null });
      res.writeHead(init.status, init.statusText, init.headers).end(answer);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/graphql`,
    received,
    close: () => {
      server.closeAllConnections();
      server.close();
    },
  };
}
