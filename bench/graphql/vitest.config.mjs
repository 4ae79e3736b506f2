// The GraphQL bench runs as one Vitest file in Node; its figures go to the console.
export default { test: { include: ['*.bench.ts'], testTimeout: 120000, silent: false } };
