// The gRPC panel's pure rules live with the records, where the call state reads them too.
export * from '../../model/grpcCall';
